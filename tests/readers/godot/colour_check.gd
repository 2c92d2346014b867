extends SceneTree
# Godot 3 drawing the colour set of $CASES (from colour_engines_test.sh): each
# glyph alone, then the whole line, in white into a transparent viewport. Per
# glyph the opaque pixels drawn must be its box's opaque page pixels (their
# count and the sum of each colour); in the line each layer colour of the
# flag must be drawn as often as the flag's box holds it, red left of blue,
# and the half-clear amber layer blended as straight alpha blends on a cleared
# target. Prints one "ok"/"FAIL" line per check.
const LAYERS = [["red", 255, 0, 0], ["blue", 0, 0, 255], ["green", 0, 128, 0]]
var cases
var font
var page
var jobs = []
var job = -1
var frames = 0
var viewport
var drawer

func byte(v):
	return int(round(v * 255))

func near(a, b):
	return abs(a - b) <= 1

# Opaque pixels of the rectangle: their count, the sums of their colours, how
# many are each layer colour and the sum of their columns; and the pixels of
# the amber layer (255, 192, 0) at alpha 128 as the page holds it (`blended`
# false) or as drawn on a cleared target (128, 96, 0, 128).
func opaque(image, x0, y0, w, h, blended):
	image.lock()
	var out = {"n": 0, "r": 0, "g": 0, "b": 0, "named": [0, 0, 0], "xs": [0, 0, 0], "amber": 0}
	var ar = 128 if blended else 255
	var ag = 96 if blended else 192
	for y in range(y0, y0 + h):
		for x in range(x0, x0 + w):
			var p = image.get_pixel(x, y)
			var r = byte(p.r)
			var g = byte(p.g)
			var b = byte(p.b)
			var a = byte(p.a)
			if near(a, 128) and near(r, ar) and near(g, ag) and b <= 1:
				out["amber"] += 1
			if a != 255:
				continue
			out["n"] += 1
			out["r"] += r
			out["g"] += g
			out["b"] += b
			for i in range(LAYERS.size()):
				if r == LAYERS[i][1] and g == LAYERS[i][2] and b == LAYERS[i][3]:
					out["named"][i] += 1
					out["xs"][i] += x
	image.unlock()
	return out

func _init():
	var f = File.new()
	f.open(OS.get_environment("CASES"), File.READ)
	cases = JSON.parse(f.get_as_text()).result
	f.close()
	var root = cases["root"]
	font = BitmapFont.new()
	font.create_from_fnt(root + "/" + cases["fnt"])
	page = Image.new()
	page.load(root + "/" + cases["page"])
	# Outside an imported project the page loads as a plain image.
	if font.get_texture_count() == 0:
		var texture = ImageTexture.new()
		texture.create_from_image(page, 0)
		font.add_texture(texture)
	for g in cases["glyphs"]:
		jobs.append({"text": g[0], "own": opaque(page, int(g[1]), int(g[2]), int(g[3]), int(g[4]), false)})
	var box = cases["flag"]
	jobs.append({"text": cases["line"], "flag": opaque(page, int(box[0]), int(box[1]), int(box[2]), int(box[3]), false)})
	viewport = Viewport.new()
	viewport.size = Vector2(512, 256)
	viewport.transparent_bg = true
	viewport.hdr = false
	viewport.usage = Viewport.USAGE_2D
	viewport.render_target_update_mode = Viewport.UPDATE_ALWAYS
	get_root().add_child(viewport)
	drawer = Node2D.new()
	drawer.set_script(load("res://drawer.gd"))
	drawer.font = font
	viewport.add_child(drawer)
	next_job()

func next_job():
	job += 1
	frames = 0
	if job < jobs.size():
		drawer.text = jobs[job]["text"]
		drawer.update()

func _idle(_delta):
	if job >= jobs.size():
		quit()
		return false
	frames += 1
	if frames < 3:
		return false
	var drawn = opaque(viewport.get_texture().get_data(), 0, 0, 512, 256, true)
	var j = jobs[job]
	if j.has("own"):
		var own = j["own"]
		var same = drawn["n"] == own["n"] and drawn["r"] == own["r"] and drawn["g"] == own["g"] and drawn["b"] == own["b"]
		print("%s glyph %s: %d opaque pixels drawn, colour sums %d/%d/%d (its box: %d, %d/%d/%d)" % ["ok" if same and own["n"] > 0 else "FAIL", j["text"], drawn["n"], drawn["r"], drawn["g"], drawn["b"], own["n"], own["r"], own["g"], own["b"]])
	else:
		for i in range(LAYERS.size()):
			var want = j["flag"]["named"][i]
			print("%s layer %s: %d pixels drawn in the line (the flag's box: %d)" % ["ok" if drawn["named"][i] == want and want > 0 else "FAIL", LAYERS[i][0], drawn["named"][i], want])
		var n = drawn["named"]
		var left = n[0] > 0 and n[1] > 0 and drawn["xs"][0] / float(n[0]) < drawn["xs"][1] / float(n[1])
		print("%s layer red drawn left of blue" % ["ok" if left else "FAIL"])
		var amber = j["flag"]["amber"]
		print("%s layer amber: %d pixels blended as straight alpha (the flag's box: %d)" % ["ok" if drawn["amber"] == amber and amber > 0 else "FAIL", drawn["amber"], amber])
	next_job()
	return false
