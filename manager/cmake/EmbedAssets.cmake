# Writes a C++ source that holds the given files as byte arrays, in the order
# given, for the embedded asset table.
#   cmake -DOUTPUT=<file.cpp> -DASSET_DIR=<dir> -DASSET_NAMES=<a;b;...> -P EmbedAssets.cmake
# Each name is the file's path below ASSET_DIR's parent, e.g. assets/Pause.jpg.

set(body "// Generated from the files under manager/assets; do not edit.\n")
string(APPEND body "#include \"io/EmbeddedAssets.h\"\n\nnamespace hx::io {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(name IN LISTS ASSET_NAMES)
  file(READ "${ASSET_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # 16 bytes a line keeps the generated file readable.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(16) const unsigned char gAsset${index}[${size}] = {\n${bytes}\n};\n\n")
  string(APPEND table "    {\"${name}\", gAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedAsset gEmbeddedAssets[] = {\n${table}};\n")
string(APPEND body "const int gEmbeddedAssetCount = ${index};\n\n}  // namespace hx::io\n")

# Rewrite only on change so that dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
