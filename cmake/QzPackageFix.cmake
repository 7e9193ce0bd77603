# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS, cmake/QzPackage.cmake), to
# make up for what this cpack does otherwise than Debian:
# - a package with a shared library in /usr/lib gets maintainer scripts that call ldconfig; a
#   Debian library package leaves that to dpkg's ldconfig trigger (packaging/triggers) and has
#   no such scripts: they are taken out of every package that has the trigger;
# - a -dbgsym package lists its files in md5sums by their paths in the build folder, and has
#   no documentation folder: its md5sums are made again, and its documentation folder is a link
#   to that of the package it belongs to (on which it depends), as Debian's are.
find_program(DPKG_DEB dpkg-deb REQUIRED)

# Unpacks `package` into `tree` (control files in tree/DEBIAN).
function(qz_unpack package tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot open ${package}")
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
  if(package MATCHES "\\.deb$")
    qz_unpack(${package} ${tree})
    if(NOT EXISTS ${tree}/DEBIAN/triggers)
      file(REMOVE_RECURSE ${tree})
      continue()
    endif()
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
    qz_repack(${tree} ${package})
  elseif(package MATCHES "\\.ddeb$")
    qz_unpack(${package} ${tree})
    execute_process(COMMAND ${DPKG_DEB} --field ${package} Package
                    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "-dbgsym$" "" owner "${name}")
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
