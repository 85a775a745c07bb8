# zorbin_remote_sim: the virtual converter for Windows programs under wine
# (tests and benchmarks). The Simulator interface of tools/zorbin-sim, carried
# out by a Linux zorbin-sim that the broker of tests/wine starts behind a COM
# port. The converter's state and frame log travel as JSON: its state codec
# and the JSON library (header-only) are compiled in. The library is reached
# through a link of its own folder, as the core's folders are, so that no
# header of the Linux system gets on the include path.
set(ZORBIN_NLOHMANN_INCLUDE /usr/include/nlohmann CACHE PATH "The JSON library's headers (header-only)")
set(_json_root ${CMAKE_BINARY_DIR}/include/json)
file(MAKE_DIRECTORY ${_json_root})
if(NOT IS_SYMLINK ${_json_root}/nlohmann)
  file(CREATE_LINK ${ZORBIN_NLOHMANN_INCLUDE} ${_json_root}/nlohmann SYMBOLIC)
endif()
add_library(zorbin_remote_sim STATIC
  ${CMAKE_SOURCE_DIR}/tests/wine/remote_simulator_win32.cpp
  ${CMAKE_SOURCE_DIR}/tools/zorbin-sim/state.cpp
  ${CMAKE_SOURCE_DIR}/tools/zorbin-sim/device.cpp)
target_include_directories(zorbin_remote_sim PUBLIC ${CMAKE_SOURCE_DIR} ${_json_root})
target_link_libraries(zorbin_remote_sim PUBLIC zorbin_core ws2_32)
