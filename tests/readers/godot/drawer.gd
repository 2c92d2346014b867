extends Node2D
# Draws one character of `font` with its top-left box near (64, 64).
var font
var text = ""
func _draw():
	draw_string(font, Vector2(64, 64 + font.get_ascent()), text, Color(1, 1, 1, 1))
