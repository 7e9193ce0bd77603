qz_add_test(sim_usbunits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbunits_test.cpp
  LIBS qz_sim
  LABELS sanitize)
