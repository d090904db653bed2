# The example game's tape. The loading screen unpacks straight into the
# display file, the level data into RAM bank 1, and the game code is started
# once it is in place.
3
screen.scr 16384 0 1 0
level.bin 49152 1 1 0
game.bin 24576 0 0 24576
