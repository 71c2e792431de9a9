# Warnings and sanitizer flags for our own targets (applied per target, so
# third-party code compiled through pkg-config does not inherit -Werror-ish noise).
add_library(varnel_compile_options INTERFACE)
target_compile_options(varnel_compile_options INTERFACE -Wall -Wextra)

if(VARNEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARNEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VARNEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARNEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(VARNEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARNEL_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Coverage instrumentation for everything; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
