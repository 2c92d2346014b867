extends SceneTree
# Godot 3 reading the standard sets of cases.json (from engine_cases.py, in
# $CASES_ROOT): the width of each text set's line against the file's advances
# and kernings and against HarfBuzz's width in the same typefaces (within 1 px
# per 10 glyphs), each brace of the line drawn with the ink of its box, an XML
# set read as a font without characters (Godot 3 reads the text form only), and
# for sets of several pages one glyph of each page drawn against that page's
# pixels. Prints one "ok"/"FAIL" line per check.
var cases
var root_dir
var jobs = []
var job = -1
var frames = 0
var viewport
var drawer

func alpha_sum(image, x, y, w, h):
	image.lock()
	var sum = 0
	for j in range(y, y + h):
		for i in range(x, x + w):
			sum += int(round(image.get_pixel(i, j).a * 255))
	image.unlock()
	return sum

func load_font(c):
	var font = BitmapFont.new()
	var err = font.create_from_fnt(root_dir + "/" + c["fnt"])
	# Outside an imported project the pages load as plain images, in page order.
	if font.get_texture_count() == 0:
		for p in c["pages"]:
			var image = Image.new()
			image.load(root_dir + "/" + p["file"])
			var texture = ImageTexture.new()
			texture.create_from_image(image, 0)
			font.add_texture(texture)
	return [err, font]

func _init():
	root_dir = OS.get_environment("CASES_ROOT")
	var f = File.new()
	f.open(root_dir + "/cases.json", File.READ)
	cases = JSON.parse(f.get_as_text()).result
	f.close()
	for c in cases:
		var loaded = load_font(c)
		var font = loaded[1]
		var w = font.get_string_size(c["line"]).x
		if c["form"] != "text":
			# The XML form loads "OK" into a font that holds no character.
			var unread = w != c["width"] and font.get_char_size(ord("A")).x == 0
			print("%s unread %s width %d (file: %d)" % ["ok" if unread else "FAIL", c["fnt"], w, c["width"]])
			continue
		var ok = loaded[0] == OK and int(w) == int(c["width"])
		print("%s width %s %d (file: %d, %d kerned pairs)" % ["ok" if ok else "FAIL", c["fnt"], w, c["width"], c["kerned"]])
		if c["harfbuzz"] != null:
			var off = abs(w - c["harfbuzz"])
			print("%s harfbuzz width %s %d (HarfBuzz: %.3f, off by %.2f px over %d glyphs)" % ["ok" if off <= c["glyphs"] / 10.0 else "FAIL", c["fnt"], w, c["harfbuzz"], off, c["glyphs"]])
		for b in c["braces"]:
			var image = Image.new()
			image.load(root_dir + "/" + b["file"])
			jobs.append({"font": font, "char": b["char"], "own": alpha_sum(image, b["x"], b["y"], b["w"], b["h"]), "brace": c["fnt"]})
		if c["pages"].size() > 1:
			var first = Image.new()
			first.load(root_dir + "/" + c["pages"][0]["file"])
			for p in c["pages"]:
				var page = Image.new()
				page.load(root_dir + "/" + p["file"])
				var picked = false
				for g in p["glyphs"]:
					var own = alpha_sum(page, g["x"], g["y"], g["w"], g["h"])
					var on_first = alpha_sum(first, g["x"], g["y"], g["w"], g["h"])
					# A glyph that page 0 would show the same at its place proves nothing.
					if own > 0 and (p["page"] == 0 or own != on_first):
						jobs.append({"font": font, "char": g["char"], "page": p["page"], "own": own, "first": on_first})
						picked = true
						break
				if not picked:
					print("FAIL page %d: no glyph tells this page from page 0" % p["page"])
	viewport = Viewport.new()
	viewport.size = Vector2(256, 256)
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
	if job < jobs.size():
		drawer.font = jobs[job]["font"]
		drawer.text = jobs[job]["char"]
		drawer.update()

func _idle(_delta):
	if job >= jobs.size():
		quit()
		return false
	frames += 1
	if frames < 3:
		return false
	var image = viewport.get_texture().get_data()
	var drawn = alpha_sum(image, 0, 0, 256, 256)
	var j = jobs[job]
	var ok = drawn == j["own"]
	if j.has("brace"):
		print("%s brace %s of %s ink %d (its box: %d)" % ["ok" if ok and drawn > 0 else "FAIL", j["char"], j["brace"], drawn, j["own"]])
	else:
		print("%s page %d glyph %s ink %d (page: %d, page 0 at that place: %d)" % ["ok" if ok else "FAIL", j["page"], j["char"], drawn, j["own"], j["first"]])
	next_job()
	return false
