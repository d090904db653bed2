# Writes loader_layout.h from the assembler's symbol file: every label and
# constant of the loader source, and the extents of the image and of the
# decompressor's work table. Fails when the image's symbols do not span the
# assembled binary.
#   -DSYM=symbolfile -DBIN=file -DOUT=loader_layout.h
# For another unit assembled alone, the header's namespace, the symbols it must
# hold, the two whose difference is the binary's size, and the source named in
# its comment:
#   -DNAMESPACE=name -DREQUIRE=a,b,... -DSPAN=first,end -DSOURCE=file.asm
# Its namespace then ends with origin (first), unit_end (end) and unit_size.
# Both kinds of header are written alike; they differ only in the texts set below.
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
if(DEFINED NAMESPACE)
  string(REPLACE "," ";" required "${REQUIRE}")
  string(REPLACE "," ";" span_names "${SPAN}")
  list(GET span_names 0 span_first)
  list(GET span_names 1 span_end)
  list(APPEND required ${span_first} ${span_end})
  set(origin_of "the symbol file of ${SOURCE}")
  string(CONCAT ranges "range the\n"
    "// unit occupies: its first byte and the byte one past its last (unit_end).")
  string(CONCAT tail
    "constexpr uint16_t origin = ${span_first};\n"
    "constexpr uint16_t unit_end = ${span_end};\n"
    "constexpr uint16_t unit_size = unit_end - origin;\n")
else()
  set(required image_start load_table decode_table decode_table_end)
  set(span_first image_start)
  set(span_end load_table)
  set(NAMESPACE loader_layout)
  set(SOURCE loader.asm)
  set(origin_of "the loader's symbol file")
  string(CONCAT ranges "ranges the\n"
    "// loader occupies. A range is given by its first byte and the byte one past its last (_end).")
  string(CONCAT tail
    "// The image: origin to image_end, followed by the load table that the tape builder appends.\n"
    "constexpr uint16_t origin = image_start;\n"
    "constexpr uint16_t image_end = load_table;\n"
    "constexpr uint16_t image_size = image_end - origin;\n"
    "// Where the driver goes on when the reader returns, the instruction after its call.\n"
    "constexpr uint16_t read_return = dr_loaded;\n"
    "// The decompressor's work table.\n"
    "constexpr uint16_t work_table = decode_table;\n"
    "constexpr uint16_t work_table_end = decode_table_end;\n"
    "constexpr uint16_t work_table_size = work_table_end - work_table;\n")
endif()
foreach(need IN LISTS required)
  if(NOT DEFINED sym_${need})
    message(FATAL_ERROR "${SYM}: symbol ${need} missing")
  endif()
endforeach()
math(EXPR span "${sym_${span_end}} - ${sym_${span_first}}")
if(NOT span EQUAL bin_size)
  message(FATAL_ERROR "${SYM}: ${span_first} to ${span_end} is ${span} bytes, ${BIN} holds ${bin_size}")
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
  "// Generated from ${origin_of} at build time; do not edit.\n"
  "// Every label and constant of ${SOURCE}, in the order of their values, then the ${ranges}\n"
  "#pragma once\n\n"
  "#include <cstdint>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "${body}\n"
  "${tail}\n"
  "} // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
