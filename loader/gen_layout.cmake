# Writes loader_layout.h from the assembler's symbol file: every label and
# constant of the loader source, and the extents of the image and of the
# decompressor's work table. Fails when the image's symbols do not span the
# assembled binary.
#   -DSYM=symbolfile -DBIN=file -DOUT=loader_layout.h
file(READ ${BIN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR bin_size "${hexlen} / 2")

file(STRINGS ${SYM} lines)
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_0-9]+)[ \t]+EQU[ \t]+0*([0-9A-Fa-f]+)H")
    set(name ${CMAKE_MATCH_1})
    math(EXPR value "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
    math(EXPR key "0x10000 + ${value}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND entries "${key} ${name} ${value}")
    set(sym_${name} ${value})
  endif()
endforeach()
foreach(need image_start load_table decode_table decode_table_end)
  if(NOT DEFINED sym_${need})
    message(FATAL_ERROR "${SYM}: symbol ${need} missing")
  endif()
endforeach()
math(EXPR span "${sym_load_table} - ${sym_image_start}")
if(NOT span EQUAL bin_size)
  message(FATAL_ERROR "${SYM}: image_start to load_table is ${span} bytes, ${BIN} holds ${bin_size}")
endif()

list(SORT entries) # by value
set(body "")
foreach(e IN LISTS entries)
  string(REPLACE " " ";" e "${e}")
  list(GET e 1 name)
  list(GET e 2 value)
  string(APPEND body "constexpr uint16_t ${name} = ${value};\n")
endforeach()

file(WRITE ${OUT}.new
  "// Generated from the loader's symbol file at build time; do not edit.\n"
  "// Every label and constant of loader.asm, in the order of their values, then the ranges the\n"
  "// loader occupies. A range is given by its first byte and the byte one past its last (_end).\n"
  "#pragma once\n\n"
  "#include <cstdint>\n\n"
  "namespace loader_layout {\n\n"
  "${body}\n"
  "// The image: origin to image_end, followed by the load table that the tape builder appends.\n"
  "constexpr uint16_t origin = image_start;\n"
  "constexpr uint16_t image_end = load_table;\n"
  "constexpr uint16_t image_size = image_end - origin;\n"
  "// Where the driver goes on when the reader returns, the instruction after its call.\n"
  "constexpr uint16_t read_return = dr_loaded;\n"
  "// The decompressor's work table.\n"
  "constexpr uint16_t work_table = decode_table;\n"
  "constexpr uint16_t work_table_end = decode_table_end;\n"
  "constexpr uint16_t work_table_size = work_table_end - work_table;\n\n"
  "} // namespace loader_layout\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
