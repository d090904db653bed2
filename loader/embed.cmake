# Turns an assembled binary into a C++ source holding it as a constant.
# Fails the build when the size or any expected symbol address differs.
# With -DUSR=name, the binary (the BASIC program) must call that symbol of
# the symbol file by PRINT USR VAL "address".
# With -DMAX_SIZE=n in place of -DSIZE, the binary may hold up to n bytes, and
# the array is as long as the binary; -DHEADER names the header that declares
# the array (loader_image.h when not given).
#   -DBIN=file -DOUT=file.cpp -DNAME=identifier (-DSIZE=n | -DMAX_SIZE=n) [-DHEADER=file.h]
#   [-DSYM=symbolfile [-DEXPECT=name=addr,name=addr...] [-DUSR=name]]
file(READ ${BIN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
if(DEFINED MAX_SIZE)
  if(size GREATER MAX_SIZE)
    message(FATAL_ERROR "${BIN}: ${size} bytes, at most ${MAX_SIZE} allowed")
  endif()
  set(SIZE ${size})
elseif(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${BIN}: ${size} bytes, expected exactly ${SIZE}")
endif()
if(NOT DEFINED HEADER)
  set(HEADER loader_image.h)
endif()

# The value of symbol `name` in decimal, into `out`; fails when it is missing.
function(symbol_value list_name name out)
  set(found "")
  foreach(line IN LISTS ${list_name})
    if(line MATCHES "^([A-Za-z_0-9]+)[ \t]+EQU[ \t]+0*([0-9A-Fa-f]+)H")
      if(CMAKE_MATCH_1 STREQUAL name)
        set(found ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "${SYM}: symbol ${name} missing")
  endif()
  math(EXPR value "0x${found}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

if(DEFINED SYM)
  file(STRINGS ${SYM} lines)
  string(REPLACE "," ";" EXPECT "${EXPECT}")
  foreach(pair IN LISTS EXPECT)
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 want_name)
    list(GET kv 1 want_addr)
    symbol_value(lines ${want_name} got)
    if(NOT got EQUAL want_addr)
      message(FATAL_ERROR "${want_name} is at ${got}, must be at ${want_addr}")
    endif()
  endforeach()
  if(DEFINED USR)
    symbol_value(lines ${USR} usr_addr)
    string(HEX "\"${usr_addr}\"" digits)
    # the tokens PRINT USR VAL, then the address as a quoted string
    if(NOT hex MATCHES "f5c0b0${digits}")
      message(FATAL_ERROR "${BIN} does not call ${USR} at ${usr_addr} by USR VAL")
    endif()
  endif()
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE ${OUT}.new "// Generated from ${NAME} at build time; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "const unsigned char ${NAME}[${SIZE}] = {\n    ${body}\n};\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
