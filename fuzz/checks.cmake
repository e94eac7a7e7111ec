# SPDX-License-Identifier: MIT
# The checks that the fuzz targets run, as a library of their own so that the
# ordinary test suite replays the committed corpus through the same code.
# Included from tests/ and from fuzz/; whichever comes first defines it.
include_guard(GLOBAL)

add_library(skorrel_fuzz_checks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/checks/AllocationMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/ByteReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/Tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/Compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/DeepChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/RunOrAbort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/UnflattenCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/SceneReadCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/SceneBuildCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/MessageModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks/MessageCallsCheck.cpp)
target_include_directories(skorrel_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR}/checks)
find_package(Threads REQUIRED)
target_link_libraries(skorrel_fuzz_checks PUBLIC skorrel_scenetree Threads::Threads)
target_compile_options(skorrel_fuzz_checks PRIVATE -Wall -Wextra -ffp-contract=off)
