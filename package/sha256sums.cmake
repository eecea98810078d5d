# Writes OUTPUT: a line for each of the files DLL, README and LICENSE, its
# SHA-256 and its name, as sha256sum prints them and `sha256sum -c` reads them.
set(text "")
foreach(file IN ITEMS "${DLL}" "${README}" "${LICENSE}")
  file(SHA256 "${file}" hash)
  get_filename_component(name "${file}" NAME)
  string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
