# Installs the build into a temporary prefix, moves the installed tree to
# another folder, and uses it from there the way users do: every installed
# program and library finds what it needs, the installed zrn works, and a C
# program builds and runs against the installed libzarn through pkg-config
# and through find_package(zarn). Arguments: see tests/library/CMakeLists.txt.

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN arg_UNPARSED_ARGUMENTS " " command)
    message(FATAL_ERROR "Failed (${result}): ${command}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_match text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected to match '${pattern}', got:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(first ${WORK_DIR}/first-prefix)
set(prefix ${WORK_DIR}/moved/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${first})
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${first} ${prefix})

# Nothing of the build tree and no search path of the caller's: the installed
# tree alone.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{PKG_CONFIG_PATH})
set(ENV{ALSA_CONFIG_PATH} "/usr/share/alsa/alsa.conf:${ALSA_CONF}")

# Every installed program and library resolves all of its libraries.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${prefix}/${BINDIR}/* ${prefix}/${LIBDIR}/*.so*)
set(expected libzarn.so)
if(WITH_ZRN)
  list(APPEND expected zrn libzarn_encode.so)
endif()
if(WITH_PLAYER)
  list(APPEND expected zarn-player)
endif()
foreach(name ${expected})
  if(NOT installed MATCHES "/${name}(;|$|\\.)")
    message(FATAL_ERROR "${name} is not installed: ${installed}")
  endif()
endforeach()
foreach(file ${installed})
  if(NOT IS_SYMLINK ${file})
    run(ldd ${file} OUTPUT libraries)
    if(libraries MATCHES "not found")
      message(FATAL_ERROR "${file} misses libraries:\n${libraries}")
    endif()
  endif()
endforeach()

# The public headers and nothing of the internals.
file(GLOB headers RELATIVE ${prefix}/include/zarn ${prefix}/include/zarn/*)
list(SORT headers)
string(REPLACE "," ";" public_headers "${PUBLIC_HEADERS}")
list(SORT public_headers)
if(NOT headers STREQUAL public_headers)
  message(FATAL_ERROR "Installed headers: ${headers}; the public ones: ${public_headers}")
endif()

if(WITH_ZRN)
  # The round trip through every part of zrn: the codec, the Y4M module and
  # the encoder library.
  set(zrn ${prefix}/${BINDIR}/zrn)
  run(${zrn} info ${MOVIE} OUTPUT info)
  expect_match("${info}" "64x48" "zrn info")
  run(${zrn} decode ${MOVIE} --video ${WORK_DIR}/pictures.y4m)
  run(${zrn} create -o ${WORK_DIR}/again.zrn --video ${WORK_DIR}/pictures.y4m)
  run(${zrn} check ${WORK_DIR}/again.zrn)
endif()

# pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags zarn OUTPUT cflags)
run(${PKG_CONFIG} --libs zarn OUTPUT libs)
unset(ENV{PKG_CONFIG_PATH})
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
run(${CC} -std=c99 -pedantic-errors -Wall -Wextra -Werror ${sanitize} ${cflags} ${CONSUMER_DIR}/consumer.c
    -o ${WORK_DIR}/consumer-pkg-config ${libs})
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run(${WORK_DIR}/consumer-pkg-config ${MOVIE} OUTPUT out)
unset(ENV{LD_LIBRARY_PATH})
expect_match("${out}" "^64x48, [0-9.]+ s, alpha 255" "program built through pkg-config")

# find_package(zarn); CMake gives the program the library's folder as its
# run path.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/zarn_consumer ${MOVIE} OUTPUT out)
expect_match("${out}" "^64x48, [0-9.]+ s, alpha 255" "program built through find_package")

file(REMOVE_RECURSE ${WORK_DIR})
