# The converters are kept per thread: the ThreadSanitizer build runs these tests too.
if(QZ_SANITIZE STREQUAL "thread")
  set(QZ_TEXTCONV_LABELS tsan)
else()
  set(QZ_TEXTCONV_LABELS sanitize)
endif()
qz_add_test(test_textconv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textconv_test.cpp
  LIBS qz_common
  LABELS ${QZ_TEXTCONV_LABELS})
