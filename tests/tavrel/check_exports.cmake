# The library's dynamic symbol table holds the nine routines and nothing else,
# under the soname the console loads, and it needs the C library alone.
# Run with -DNM=... -DREADELF=... -DLIBRARY=...
set(expected CLEARBUFFER CLOSECOM DELAY INBUFFER OPENCOM READBYTE SENDBYTE TIMEINIT TIMEOUTS)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Library soname: \\[[^]]*\\]" soname "${dynamic}")
if(NOT soname STREQUAL "Library soname: [libtavrel.so.1]")
  message(FATAL_ERROR "soname: ${soname}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
# A sanitizer build links its run-time libraries into everything.
list(FILTER needed EXCLUDE REGEX "\\[lib(a|ub|l|t)san\\.so")
if(NOT needed STREQUAL "Shared library: [libc.so.6]")
  message(FATAL_ERROR "needs: ${needed}")
endif()
message(STATUS "exports: ${names}")
