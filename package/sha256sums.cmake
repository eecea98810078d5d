# Writes OUTPUT: a line for each of FILES, its SHA-256 and its name, as
# sha256sum prints them and `sha256sum -c` reads them, with Windows line ends
# (the file is read in Windows; sha256sum takes them too).
set(text "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" hash)
  get_filename_component(name "${file}" NAME)
  string(APPEND text "${hash}  ${name}\r\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
