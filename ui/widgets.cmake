# The widget kit's icons, SVG rendering and web view, added to orvo_ui.
find_package(Qt6 REQUIRED COMPONENTS Svg WebEngineWidgets Test)

# Icons: taken at build time from the pinned npm package, plus our own
# drawings; the resource and the sorted path table are generated here.
set(ORVO_LUCIDE_DIR "${PROJECT_SOURCE_DIR}/node_modules/lucide-static/icons")
if(NOT EXISTS "${ORVO_LUCIDE_DIR}")
  message(FATAL_ERROR "${ORVO_LUCIDE_DIR} not found: run scripts/install-deps.sh")
endif()
set(_assets "${CMAKE_CURRENT_SOURCE_DIR}/assets")
file(STRINGS "${_assets}/lucide-icons.txt" _lucide_names)
set(_icon_deps "${_assets}/lucide-icons.txt" "${_assets}/generate_assets.cmake")
foreach(name IN LISTS _lucide_names)
  list(APPEND _icon_deps "${ORVO_LUCIDE_DIR}/${name}.svg")
endforeach()
file(GLOB _own_svgs CONFIGURE_DEPENDS "${_assets}/icons/*.svg" "${_assets}/providers/*.svg")
list(APPEND _icon_deps ${_own_svgs})

set(_gen "${CMAKE_CURRENT_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${_gen}/orvo_assets.qrc" "${_gen}/icons/asset_table.inc" "${_gen}/icons/provider_table.inc"
  COMMAND ${CMAKE_COMMAND}
    -DNAMES_FILE=${_assets}/lucide-icons.txt -DLUCIDE_DIR=${ORVO_LUCIDE_DIR}
    -DOWN_DIR=${_assets}/icons -DPROVIDERS_DIR=${_assets}/providers
    -DOUT_QRC=${_gen}/orvo_assets.qrc -DOUT_TABLE=${_gen}/icons/asset_table.inc
    -DOUT_PROVIDERS=${_gen}/icons/provider_table.inc
    -P ${_assets}/generate_assets.cmake
  DEPENDS ${_icon_deps}
  COMMENT "Generating the embedded icon table"
  VERBATIM)
add_custom_command(
  OUTPUT "${_gen}/qrc_orvo_assets.cpp"
  COMMAND Qt6::rcc --no-compress --name orvo_assets -o "${_gen}/qrc_orvo_assets.cpp" "${_gen}/orvo_assets.qrc"
  DEPENDS "${_gen}/orvo_assets.qrc" ${_icon_deps}
  COMMENT "Compiling the embedded icons"
  VERBATIM)
target_sources(orvo_ui PRIVATE "${_gen}/qrc_orvo_assets.cpp" "${_gen}/icons/asset_table.inc"
  "${_gen}/icons/provider_table.inc")
target_include_directories(orvo_ui PRIVATE "${_gen}")
target_link_libraries(orvo_ui PUBLIC Qt6::Svg Qt6::WebEngineWidgets)

# The real web view needs a display and its own renderer processes: it runs
# under a virtual X server. Chromium's processes do not run under the address
# sanitizer of this build, so the sanitizer build leaves this test out.
if(NOT ORVO_SANITIZE)
  add_executable(webview_engine_xvfb "${CMAKE_CURRENT_SOURCE_DIR}/tests/webview_engine_xvfb.cpp")
  target_link_libraries(webview_engine_xvfb PRIVATE orvo_ui Qt6::Test GTest::gtest)
  add_test(NAME webview_engine_xvfb
    COMMAND ${XVFB_RUN} -a env QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb
      $<TARGET_FILE:webview_engine_xvfb>)
  set_tests_properties(webview_engine_xvfb PROPERTIES TIMEOUT 300 LABELS ui)
endif()

# The code editor in a real window, under a virtual X server; it saves
# screens for a person to look at.
add_executable(code_editor_xvfb "${CMAKE_CURRENT_SOURCE_DIR}/tests/code_editor_xvfb.cpp")
target_include_directories(code_editor_xvfb PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries(code_editor_xvfb PRIVATE orvo_ui Qt6::Test GTest::gtest_main)
add_test(NAME code_editor_xvfb COMMAND ${ORVO_XVFB_AUTO} env QT_QPA_PLATFORM=xcb $<TARGET_FILE:code_editor_xvfb>)
set_tests_properties(code_editor_xvfb PROPERTIES TIMEOUT 300 LABELS ui ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
