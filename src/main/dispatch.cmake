# The command dispatcher and the task runtime it starts the commands on.
find_package(Boost 1.81 REQUIRED)
find_package(Threads REQUIRED)

add_library(kestrune_dispatch STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/task_runtime.cpp)
target_include_directories(kestrune_dispatch PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrune_dispatch
  PUBLIC kestrune_shell_api Boost::headers Threads::Threads
  PRIVATE kestrune_settings kestrune_splitter kestrune_update)
