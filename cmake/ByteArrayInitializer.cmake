# byte_array_initializer(<variable> <hex>): sets <variable> to the bytes of the hexadecimal text
# <hex> (as file(READ ... HEX) and string(HEX) give it) written as a C array initializer, sixteen
# "0x..," to a line and each line after the first indented by four blanks. Generated sources embed
# files byte for byte this way: any byte survives, and no delimiter can clash.
function(byte_array_initializer variable hex)
    string(REPEAT "[0-9a-f][0-9a-f]" 16 sixteen_bytes)
    string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" bytes "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(REPLACE "\n" "\n    " bytes "${bytes}")
    set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()
