# Makes the string table's two build files from res/strings.txt:
#   HEADER  res/strid.h, enum class qz::StrId with one named id per line of the table;
#   TABLE   the table's text as one blob ("id<TAB>text" lines) for the runtime loader.
# Run as: cmake -DSRC=<strings.txt> -DHEADER=<strid.h> -DTABLE=<strings_table.cpp> -P strgen.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SRC} text)
string(FIND "${text}" ")qzstrings\"" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "${SRC}: the text must not contain the raw-string delimiter")
endif()
string(FIND "${text}" "\r" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "${SRC}: lines end with a line feed only")
endif()

# Each line starts after a line feed, so every pattern below is anchored on "\n".
set(text "\n${text}")
set(entry "\n([0-9]+)\t(k[A-Z][A-Za-z0-9]*)\t")

# Every line is a comment or "id<TAB>name<TAB>text".
string(REGEX REPLACE "\n#[^\n]*" "" rest "${text}")
string(REGEX REPLACE "${entry}[^\t\n]+" "" rest "${rest}")
string(REGEX REPLACE "\n+" "" rest "${rest}")
if(NOT rest STREQUAL "")
  string(SUBSTRING "${rest}" 0 80 rest)
  message(FATAL_ERROR "${SRC}: a line is not \"id<TAB>name<TAB>text\": ${rest}")
endif()

string(REGEX MATCHALL "${entry}" entries "${text}")
set(ids "")
set(names "")
set(enumerators "")
foreach(e IN LISTS entries)
  string(REGEX MATCH "${entry}" e "${e}")
  set(id ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(id GREATER 65535)
    message(FATAL_ERROR "${SRC}: id ${id} is above 65535")
  endif()
  if(id IN_LIST ids)
    message(FATAL_ERROR "${SRC}: id ${id} is given twice")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${SRC}: name ${name} is given twice")
  endif()
  list(APPEND ids ${id})
  list(APPEND names ${name})
  string(APPEND enumerators "  ${name} = ${id},\n")
endforeach()

file(WRITE ${HEADER} "// Generated from res/strings.txt; do not edit.
// The ids of the program's string table, one name per text.
#pragma once

namespace qz {

enum class StrId : unsigned {
${enumerators}};

}  // namespace qz
")

# The runtime table keeps "id<TAB>text": the names live in the header only.
string(REGEX REPLACE "${entry}" "\n\\1\t" blob "${text}")
string(SUBSTRING "${blob}" 1 -1 blob)
file(WRITE ${TABLE} "// Generated from res/strings.txt; do not edit.
namespace qz::res {
extern const char *const kStringTableText;
const char *const kStringTableText = R\"qzstrings(${blob})qzstrings\";
}
")
