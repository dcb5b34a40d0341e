# Writes the bytes of IN as a C array named SYM into OUT (compiled as C++ with C linkage).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUT}" "extern \"C\" const unsigned char ${SYM}[] = {${body}0};\nextern \"C\" const unsigned long ${SYM}_size = ${size};\n")
