# Precompiled headers for the test programs.
#
# Each test file is its own program, so a header set precompiled per program
# would be parsed as often as it is now. Instead the programs of one
# orvo_add_test_dir call, which link the same libraries and so compile with
# the same flags, share one precompiled header, made once per tree.
#
# Only third-party and standard headers go in, named by <...>: the generated
# header then holds no path of the clone, so the compiler cache still hits
# in another folder, and a change to our headers does not rebuild it. The
# precompiled file is compiled with the test code's flags, the same in both
# trees.
option(ORVO_PCH "Precompile the headers every test program includes" ON)

set(ORVO_TEST_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <vector>
  <gtest/gtest.h> <gmock/gmock.h>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(ORVO_TEST_PCH_QT_HEADERS
  <QAction> <QApplication> <QColor> <QFont> <QFontMetrics> <QIcon> <QImage>
  <QLabel> <QObject> <QPalette> <QPointer> <QString> <QTest> <QWidget>)

# A target `pch` whose precompiled header the test programs of one folder
# reuse (target_precompile_headers(<program> REUSE_FROM <pch>)); `libs` are
# what those programs link. Sets nothing when ORVO_PCH is off.
function(orvo_test_pch pch)
  if(NOT ORVO_PCH)
    return()
  endif()
  set(_src ${CMAKE_CURRENT_BINARY_DIR}/${pch}.cpp)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "")
  endif()
  add_library(${pch} OBJECT ${_src})
  target_link_libraries(${pch} PRIVATE ${ARGN})
  set(_headers ${ORVO_TEST_PCH_HEADERS})
  if("benchmark::benchmark" IN_LIST ARGN)
    # Benchmarks are compiled as the libraries are, with line tables only.
    target_compile_options(${pch} PRIVATE -g1)
    list(REMOVE_ITEM _headers <gtest/gtest.h> <gmock/gmock.h>)
    list(APPEND _headers <benchmark/benchmark.h>)
  else()
    set_target_properties(${pch} PROPERTIES ORVO_TEST_CODE TRUE)
  endif()
  if("Qt6::Test" IN_LIST ARGN)
    list(APPEND _headers ${ORVO_TEST_PCH_QT_HEADERS})
  elseif("orvo_app" IN_LIST ARGN)
    set(_qt ${ORVO_TEST_PCH_QT_HEADERS})
    list(REMOVE_ITEM _qt <QTest>)
    list(APPEND _headers ${_qt})
  endif()
  target_precompile_headers(${pch} PRIVATE ${_headers})
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set_target_properties(${pch} PROPERTIES CXX_COMPILER_LAUNCHER
      "${PROJECT_SOURCE_DIR}/cmake/pch-launcher.sh;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()
