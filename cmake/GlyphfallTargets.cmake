# One target per folder. A target sees the headers of its own folder and of the targets it links,
# and nothing else: each target exports an include root of its own under the build folder, holding
# links to the headers of its folder alone (not its subfolders). Headers keep their full paths
# ("gpu/Device.h"), so a header of a folder the target does not depend on is not found.

# The folder of the current CMakeLists.txt, relative to the source root ("gpu/soft/api").
function(_glyphfall_folder out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Links the folder's headers into the target's include root and exports that root.
function(_glyphfall_export_headers target scope)
  _glyphfall_folder(folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# glyphfall_library(name [DEPS target...] [PRIVATE_DEPS target...]): the folder's sources as a
# static library, or a header-only interface library when the folder has no sources.
function(glyphfall_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_SOURCES)
    list(REMOVE_ITEM sources ${ARG_SOURCES})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    _glyphfall_export_headers(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    _glyphfall_export_headers(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# glyphfall_test_program([LIBS target...]): the folder's tests as one program, labelled with the
# folder below tests/ ("gpu/soft"), its headers exported as glyphfall_tests_<folder> for the test
# folders that share them.
function(glyphfall_test_program)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  _glyphfall_folder(folder)
  string(REGEX REPLACE "^tests/" "" label ${folder})
  string(REPLACE "/" "_" suffix ${label})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(headers)
    add_library(glyphfall_tests_${suffix} INTERFACE)
    _glyphfall_export_headers(glyphfall_tests_${suffix} INTERFACE)
    target_link_libraries(glyphfall_tests_${suffix} INTERFACE ${ARG_LIBS})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target tests_${suffix})
  add_executable(${target} ${sources})
  if(headers)
    target_link_libraries(${target} PRIVATE glyphfall_tests_${suffix})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
