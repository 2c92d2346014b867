extends SceneTree
# Godot 3 drawing the line of $CASES_ROOT/line.txt in white with the sets
# rgba, alpha and packed there (N/f.fnt, one page N/f_0.png each), each into a
# transparent viewport; prints per set the sum of the drawn alpha, of the
# drawn colour times its alpha, the pixels drawn and the opaque ones.
var sets = ["rgba", "alpha", "packed"]
var line
var job = -1
var frames = 0
var viewport
var drawer
var root_dir
var fonts = []

func load_font(name):
	var font = BitmapFont.new()
	font.create_from_fnt(root_dir + "/" + name + "/f.fnt")
	if font.get_texture_count() == 0:
		var image = Image.new()
		image.load(root_dir + "/" + name + "/f_0.png")
		var texture = ImageTexture.new()
		texture.create_from_image(image, 0)
		font.add_texture(texture)
	return font

func _init():
	root_dir = OS.get_environment("CASES_ROOT")
	var f = File.new()
	f.open(root_dir + "/line.txt", File.READ)
	line = f.get_line()
	f.close()
	for s in sets:
		fonts.append(load_font(s))
	viewport = Viewport.new()
	viewport.size = Vector2(512, 128)
	viewport.transparent_bg = true
	viewport.usage = Viewport.USAGE_2D
	viewport.render_target_update_mode = Viewport.UPDATE_ALWAYS
	get_root().add_child(viewport)
	drawer = Node2D.new()
	drawer.set_script(load("res://drawer.gd"))
	viewport.add_child(drawer)
	next_job()

func next_job():
	job += 1
	frames = 0
	if job < sets.size():
		drawer.font = fonts[job]
		drawer.text = line
		drawer.update()

func _idle(_delta):
	if job >= sets.size():
		quit()
		return false
	frames += 1
	if frames < 3:
		return false
	var image = viewport.get_texture().get_data()
	image.lock()
	var a = 0
	var r = 0
	var opaque = 0
	var drawn = 0
	for y in range(image.get_height()):
		for x in range(image.get_width()):
			var p = image.get_pixel(x, y)
			a += int(round(p.a * 255))
			r += int(round(p.r * p.a * 255))
			if p.a > 0:
				drawn += 1
			if p.a > 0.99:
				opaque += 1
	image.unlock()
	print("set %s alpha %d colour %d drawn %d opaque %d" % [sets[job], a, r, drawn, opaque])
	next_job()
	return false
