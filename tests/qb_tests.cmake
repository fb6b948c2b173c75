# qb_add_test_dir(PREFIX LIBS...): every test_*.cpp of the calling folder becomes its own test
# executable PREFIX_<name>, linked with GoogleTest and the given libraries.
include(GoogleTest)
function(qb_add_test_dir prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" name ${name})
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/qt_main.cpp)
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qt_main.cpp)
    else()
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${target} PRIVATE QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QB_BINARY_DIR="${PROJECT_BINARY_DIR}" QB_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
    add_test(NAME ${target} COMMAND ${target})
    # Unit tests take seconds: a hang costs two minutes of CI, not ten.
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()
endfunction()
