# Compares libzarn's exported symbols with the functions its public header
# declares. -DNM=nm -DCC=C compiler -DLIBRARY=libzarn.so -DHEADER=zarn.h
foreach(var NM CC LIBRARY HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports.cmake needs -D${var}=")
  endif()
endforeach()

# The declared functions: the header as the compiler sees it (no comments,
# its own includes read), every name of ours followed by its parameter list.
execute_process(COMMAND ${CC} -std=c99 -E -P -x c ${HEADER}
  OUTPUT_VARIABLE preprocessed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Couldn't preprocess ${HEADER}")
endif()
string(REGEX MATCHALL "zarn_[a-z0-9_]+[ \t\n]*\\(" calls "${preprocessed}")
set(declared)
foreach(call ${calls})
  string(REGEX REPLACE "[ \t\n]*\\($" "" name "${call}")
  list(APPEND declared ${name})
endforeach()
list(REMOVE_DUPLICATES declared)
list(SORT declared)

# The exported ones: every defined dynamic symbol.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Couldn't list the symbols of ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)

set(missing ${declared})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
set(extra ${exported})
if(declared)
  list(REMOVE_ITEM extra ${declared})
endif()
list(LENGTH declared declared_count)
list(LENGTH exported exported_count)
if(missing OR extra OR declared_count EQUAL 0)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "libzarn exports ${exported_count} symbols, its header declares ${declared_count} functions.\n"
    "Declared but not exported (ZARN_API missing?):\n  ${missing_text}\n"
    "Exported but not declared:\n  ${extra_text}")
endif()
message(STATUS "libzarn exports exactly the ${declared_count} functions of ${HEADER}")
