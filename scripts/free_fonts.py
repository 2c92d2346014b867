#!/usr/bin/python3
"""Prepares the free fonts that stand in for a real typeface pack's fonts.

  free_fonts.py stretch-weight IN OUT
      Copies the variable font IN to OUT with the upper end of its first axis
      moved to 900, so that weights 800 and 900 (the weights the built-in
      fonts ask for) give different instances. The outlines are unchanged;
      only the user-scale range of the axis grows.
"""
import sys

from fontTools.ttLib import TTFont


def stretch_weight(src, dst, top=900.0):
    font = TTFont(src)
    axis = font["fvar"].axes[0]
    if axis.axisTag != "wght":
        sys.exit(f"{src}: first axis is {axis.axisTag}, not wght")
    if axis.maxValue < top:
        axis.maxValue = top
    font.save(dst)


def main(argv):
    if len(argv) == 4 and argv[1] == "stretch-weight":
        stretch_weight(argv[2], argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
