# qz_model links qz_protocol, which exists once the protocol folder has sources; until then the
# test builds the channel-kind sources itself.
if(TARGET qz_protocol)
  qz_add_test(test_chtype
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chtype_test.cpp
    LIBS qz_model
    LABELS sanitize)
else()
  qz_add_test(test_chtype
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chtype_test.cpp ${PROJECT_SOURCE_DIR}/model/chtype.cpp
    LIBS qz_common
    LABELS sanitize)
endif()
