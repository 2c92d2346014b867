extends SceneTree
# Godot 3 drawing "I" of the sets plain, plain_2x, fx and fx_2x (in $SETS) in
# white, reading the viewport back: one line per set with its ink, the counts
# and boxes of its green, red and blue pixels, and the pixels just left and
# right of the green run in the green box's middle row (effects_engines_test.sh).
var names = ["plain", "plain_2x", "fx", "fx_2x"]
var job = -1
var frames = 0
var viewport
var drawer
var sets_dir

func load_font(name):
	var font = BitmapFont.new()
	font.create_from_fnt(sets_dir + "/" + name + ".fnt")
	# Outside an imported project the page loads as a plain image.
	if font.get_texture_count() == 0:
		var image = Image.new()
		image.load(sets_dir + "/" + name + "_0.png")
		var texture = ImageTexture.new()
		texture.create_from_image(image, 0)
		font.add_texture(texture)
	return font

func classify(c):
	if c.a < 0.8:
		return ""
	if c.g > 0.8 and c.r < 0.25 and c.b < 0.25:
		return "green"
	if c.r > 0.8 and c.g < 0.25 and c.b < 0.25:
		return "red"
	if c.b > 0.8 and c.r < 0.25 and c.g < 0.25:
		return "blue"
	return ""

func _init():
	sets_dir = OS.get_environment("SETS")
	viewport = Viewport.new()
	viewport.size = Vector2(320, 320)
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
	if job < names.size():
		drawer.font = load_font(names[job])
		drawer.text = "I"
		drawer.update()

func _idle(_delta):
	if job >= names.size():
		quit()
		return false
	frames += 1
	if frames < 3:
		return false
	var image = viewport.get_texture().get_data()
	# A viewport's texture is read bottom row first.
	image.flip_y()
	image.lock()
	var count = {"ink": 0, "green": 0, "red": 0, "blue": 0}
	var box = {}
	for y in range(image.get_height()):
		for x in range(image.get_width()):
			var c = image.get_pixel(x, y)
			if c.a >= 0.5:
				count["ink"] += 1
			var k = classify(c)
			if k != "":
				count[k] += 1
				if box.has(k):
					var b = box[k]
					box[k] = [min(b[0], x), min(b[1], y), max(b[2], x + 1), max(b[3], y + 1)]
				else:
					box[k] = [x, y, x + 1, y + 1]
	var line = "%s ink=%d green=%d red=%d blue=%d" % [names[job], count["ink"], count["green"], count["red"], count["blue"]]
	for k in ["green", "red", "blue"]:
		var b = box[k] if box.has(k) else [0, 0, 0, 0]
		line += " %sbox=%d,%d,%d,%d" % [k, b[0], b[1], b[2], b[3]]
	if box.has("green"):
		var g = box["green"]
		var y = int((g[1] + g[3]) / 2)
		var left = classify(image.get_pixel(g[0] - 1, y)) if g[0] > 0 else ""
		var right = classify(image.get_pixel(g[2], y)) if g[2] < image.get_width() else ""
		line += " sides=%s,%s" % [left if left != "" else "none", right if right != "" else "none"]
	image.unlock()
	print(line)
	next_job()
	return false
