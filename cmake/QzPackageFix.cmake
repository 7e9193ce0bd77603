# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS, cmake/QzPackage.cmake), to
# make up for what this cpack does otherwise than Debian:
# - a package with a shared library in /usr/lib gets maintainer scripts that call ldconfig; a
#   Debian library package leaves that to dpkg's ldconfig trigger (packaging/triggers) and has
#   no such scripts: they are taken out of every package that has the trigger;
# - a -dbgsym package lists its files in md5sums by their paths in the build folder, and has
#   no documentation folder: its md5sums are made again, and its documentation folder is a link
#   to that of the package it belongs to (on which it depends), as Debian's are;
# - a -dbgsym package keeps the mode of the binaries for their .debug files, which are data:
#   they are made 0644;
# - this cpack writes no Multi-Arch field: the packages named in CPACK_QZ_MULTIARCH_SAME and
#   their -dbgsym packages get "Multi-Arch: same".
find_program(DPKG_DEB dpkg-deb REQUIRED)

# Unpacks `package` into `tree` (control files in tree/DEBIAN).
function(qz_unpack package tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot open ${package}")
  endif()
endfunction()

# Adds "Multi-Arch: same" after the Architecture field of the control file in `tree`.
function(qz_multiarch_same tree)
  file(READ ${tree}/DEBIAN/control control)
  # Every field starts after a line feed, the first one too.
  set(control "\n${control}")
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control
           "${control}")
    if(NOT control MATCHES "\nMulti-Arch: same\n")
      message(FATAL_ERROR "${tree}: no Architecture field to put Multi-Arch after")
    endif()
    string(SUBSTRING "${control}" 1 -1 control)
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
endfunction()

function(qz_repack tree package)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot build ${package} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endfunction()

set(packages)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(folder ${file} DIRECTORY)
  file(GLOB found ${folder}/*.deb ${folder}/*.ddeb)
  list(APPEND packages ${file} ${found})
endforeach()
list(REMOVE_DUPLICATES packages)

foreach(package IN LISTS packages)
  set(tree ${package}.tree)
  execute_process(COMMAND ${DPKG_DEB} --field ${package} Package
                  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "-dbgsym$" "" owner "${name}")
  if(package MATCHES "\\.deb$")
    qz_unpack(${package} ${tree})
    set(multiarch OFF)
    if(name IN_LIST CPACK_QZ_MULTIARCH_SAME)
      set(multiarch ON)
    endif()
    set(triggered OFF)
    if(EXISTS ${tree}/DEBIAN/triggers)
      set(triggered ON)
    endif()
    if(NOT multiarch AND NOT triggered)
      file(REMOVE_RECURSE ${tree})
      continue()
    endif()
    if(multiarch)
      qz_multiarch_same(${tree})
    endif()
    if(triggered)
      foreach(script postinst postrm)
        if(EXISTS ${tree}/DEBIAN/${script})
          file(STRINGS ${tree}/DEBIAN/${script} lines)
          list(FILTER lines EXCLUDE REGEX "^[ \t]*(#.*|set -e|ldconfig|if .*|fi|)$")
          if(lines)
            message(FATAL_ERROR "${package}: the ${script} script does more than call ldconfig: "
                                "${lines}")
          endif()
          file(REMOVE ${tree}/DEBIAN/${script})
        endif()
      endforeach()
    endif()
    qz_repack(${tree} ${package})
  elseif(package MATCHES "\\.ddeb$")
    qz_unpack(${package} ${tree})
    if(owner IN_LIST CPACK_QZ_MULTIARCH_SAME)
      qz_multiarch_same(${tree})
    endif()
    file(GLOB_RECURSE debugFiles LIST_DIRECTORIES false ${tree}/usr/lib/debug/*.debug)
    foreach(f IN LISTS debugFiles)
      file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${name} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK ${tree}/${f})
        file(MD5 ${tree}/${f} sum)
        string(APPEND sums "${sum}  ${f}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
    qz_repack(${tree} ${package})
  endif()
endforeach()
