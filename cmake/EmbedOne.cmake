# Writes the bytes of IN as a C array named SYM into OUT.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUT}" "const unsigned char ${SYM}[] = {${body}0};\nconst unsigned long ${SYM}_size = ${size};\n")
