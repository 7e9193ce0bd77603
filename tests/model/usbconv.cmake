# The USB libraries' value conversions, checked against the channel kinds they follow.
qz_add_test(test_usbconv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbconv_test.cpp
  LIBS qz_platform qz_model
  LABELS sanitize)
