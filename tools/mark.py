"""Arvelle's mark, the same shapes in every picture of it: two curved strokes, each wrapped round a filled dot,
amber in the upper right and cyan in the lower left (the cyan one is the amber one turned half a turn).

Sizes are in units of the mark's side, origin at the top left, y downwards."""

AMBER = (255, 197, 48)
CYAN = (34, 204, 226)

# The amber stroke's circle; the cyan one's centre is this point mirrored through the mark's centre.
ARC_CENTRE = (0.615, 0.385)
ARC_RADIUS = 0.22
ARC_WIDTH = 0.11
# Each stroke leaves open a gap facing the mark's centre, this many degrees to either side.
ARC_GAP_HALF_DEGREES = 62.0
DOT_RADIUS = 0.1
