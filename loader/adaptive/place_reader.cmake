# Writes a copy of reader.asm that takes its origin from the source including
# it: the one line that fixes reader_origin becomes a comment, and the
# includer defines reader_origin where it wants the reader. Fails unless that
# line is there exactly once, so a reader that changes how it sets its origin
# stops the build here instead of assembling at the wrong address.
#   -DIN=reader.asm -DOUT=reader_placed.asm
file(READ ${IN} text)
set(pattern "\nreader_origin[ \t]+equ[^\n]*")
string(REGEX MATCHALL "${pattern}" found "${text}")
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${IN}: expected one line 'reader_origin equ ...', found ${count}")
endif()
string(REGEX REPLACE "${pattern}" "\n; reader_origin: defined by the including image" text "${text}")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
