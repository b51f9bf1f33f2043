# Writes the desktop entry with the program's path under the install prefix.
set(bin "${CMAKE_INSTALL_PREFIX}/${SOLVANE_BINDIR}/solvane")
file(READ "${SOLVANE_DESKTOP_IN}" entry)
string(REPLACE "@SOLVANE_PROGRAM@" "${bin}" entry "${entry}")
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SOLVANE_DATADIR}/applications")
file(MAKE_DIRECTORY "${dest}")
file(WRITE "${dest}/solvane.desktop" "${entry}")
message(STATUS "Installing: ${dest}/solvane.desktop")
