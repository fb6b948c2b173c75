# qb_add_e2e_test(NAME SOURCES src... [LIBS lib...] [TIMEOUT seconds] [NO_MAIN])
# An end-to-end test executable against the simulated receiver. CTest starts it through
# sim/netns-run, so it gets private network, mount and process namespaces (it skips without root).
# Its main creates the QApplication (offscreen platform) unless NO_MAIN is given (bring your own);
# LIBS qb_app to drive the program.
if(TARGET GTest::gtest)
  add_library(qb_sim_e2e_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/e2e_main.cpp)
  target_link_libraries(qb_sim_e2e_main PUBLIC GTest::gtest Qt6::Widgets)
endif()

function(qb_add_e2e_test name)
  cmake_parse_arguments(E2E "NO_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT E2E_SOURCES)
    message(FATAL_ERROR "qb_add_e2e_test(${name}): no SOURCES")
  endif()
  if(NOT E2E_TIMEOUT)
    set(E2E_TIMEOUT 600)
  endif()
  add_executable(${name} ${E2E_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  if(NOT E2E_NO_MAIN)
    target_link_libraries(${name} PRIVATE qb_sim_e2e_main)
  endif()
  target_link_libraries(${name} PRIVATE qb_sim GTest::gtest GTest::gmock Qt6::Widgets ${E2E_LIBS})
  target_compile_definitions(${name} PRIVATE QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QB_BINARY_DIR="${PROJECT_BINARY_DIR}" QB_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/sim/netns-run $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${E2E_TIMEOUT})
endfunction()
