# The Windows build's tests under wine (included by tests/CMakeLists.txt in
# a Win32 build). CTest runs every test program through the emulator of the
# toolchain file (scripts/wine-run) in a prefix of this build, set up once
# per run:
#
#   wine_prefix   scripts/wine-prefix: a headless prefix whose COM ports
#                 COM<first>.. map to the converter links of the broker, and
#                 a persistent wineserver (without it every program waits
#                 about three seconds for its own);
#   wine_sims     the broker of the Linux build (tests/wine/sim_broker.cpp),
#                 which starts a Linux zorbin-sim for each converter a test
#                 asks for;
# and both are taken down again after the last test.
#
# The Linux build of the same checkout provides the converter and the
# broker (cmake --build build --target zorbin-sim zorbin-sim-broker).

set(ZORBIN_HOST_BINARY_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose zorbin-sim and zorbin-sim-broker the tests under wine use")
set(ZORBIN_WINE_FIRST_PORT 21 CACHE STRING "The first COM port of the converters under wine")
set(ZORBIN_WINE_PORTS 8 CACHE STRING "How many converters can run at once under wine")

set(_prefix ${CMAKE_BINARY_DIR}/wine)
set(_sims ${CMAKE_BINARY_DIR}/wine-sims)
set(_broker ${ZORBIN_HOST_BINARY_DIR}/tests/wine/zorbin-sim-broker)
set(_sim ${ZORBIN_HOST_BINARY_DIR}/tools/zorbin-sim/zorbin-sim)
set(_ports ${ZORBIN_WINE_FIRST_PORT} ${ZORBIN_WINE_PORTS})

target_link_libraries(zorbin_test_support PUBLIC zorbin_remote_sim)

set(_env WINEPREFIX=${_prefix} ZORBIN_WINEPREFIX=${_prefix} WINEDEBUG=-all)

add_test(NAME wine_prefix_setup
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${_prefix} ${_sims} ${_ports})
add_test(NAME wine_prefix_cleanup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix --stop ${_prefix})
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300
                     ENVIRONMENT "${_env}")
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine
                     ENVIRONMENT "${_env}")

add_test(NAME wine_sims_start COMMAND ${_broker} start --dir ${_sims} --sim ${_sim}
                                      --first ${ZORBIN_WINE_FIRST_PORT} --count ${ZORBIN_WINE_PORTS})
add_test(NAME wine_sims_stop COMMAND ${_broker} stop --dir ${_sims})
set_tests_properties(wine_sims_start PROPERTIES FIXTURES_SETUP wine_sims LABELS wine)
set_tests_properties(wine_sims_stop PROPERTIES FIXTURES_CLEANUP wine_sims LABELS wine)

# zorbin_wine_test(<test> <label>): runs under wine; link and end-to-end
# tests also get the converters, one such test at a time: each exchange
# crosses wine, the wineserver and the Linux converter, and two of them side
# by side on a two-core machine can push a reply past the tool's 50 ms
# window, which the tests would count as a fault of the tool.
function(zorbin_wine_test test label)
  set(_fixtures wine_prefix)
  if(label MATCHES "^(link|e2e|faults)$")
    list(APPEND _fixtures wine_sims)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_converters)
  endif()
  get_test_property(${test} ENVIRONMENT _test_env)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${_fixtures}"
    ENVIRONMENT "${_test_env};WINEPREFIX=${_prefix};ZORBIN_WINEPREFIX=${_prefix};WINEDEBUG=-all;ZORBIN_SIM_BROKER=Z:${_sims}/broker")
endfunction()

# ---- zorbin-cli.exe (cli/): its place in the cross build -------------------
# The command-line tool is standard C++ over the core; its platform parts sit
# in cli/platform_win32.cpp. Its test under wine is in the WIN32 list of
# zorbin_tests(cli ...) in tests/CMakeLists.txt: like every e2e test it gets
# its converter through the broker (ZORBIN_SIM_BROKER, the COM port in
# sim().options().link_path) and starts zorbin-cli.exe with CreateProcessW.

# ---- zorbin.exe (app/): the window under wine ------------------------------
# The window as it ships (installed into window-app/ like the zip's folder),
# started under wine on a private Xvfb against a Linux zorbin-sim on COM7 of
# a prefix of its own (tests/wine/window-under-wine). It judges the connect
# by the converter's frame log, so it takes the converters' lock like the
# other end-to-end tests under wine.
if(TARGET zorbin)
  add_test(NAME wine_window_install
           COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${CMAKE_BINARY_DIR}/window-app
                   --component user)
  set_tests_properties(wine_window_install PROPERTIES FIXTURES_SETUP wine_window_app LABELS wine)
  add_test(NAME wine_window_e2e_test
           COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/window-under-wine ${CMAKE_BINARY_DIR}/window-app ${_sim}
                   ${CMAKE_BINARY_DIR}/wine-window)
  set_tests_properties(wine_window_e2e_test PROPERTIES FIXTURES_REQUIRED wine_window_app
                       RESOURCE_LOCK wine_converters LABELS "e2e;wine;ui" TIMEOUT 600)
endif()
