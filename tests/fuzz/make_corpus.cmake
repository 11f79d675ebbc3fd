# Copies the seed inputs of each fuzz target into CORPUS/<target>; small
# ones only, as the fuzzer mutates them thousands of times a second. With
# ZRN (the zrn program) the foreign formats get seeds made from the test
# movies: WebM by zrn remux, Y4M and WAV by zrn decode.
set(SEED_LIMIT 262144)

function(copy_seeds target)
  file(MAKE_DIRECTORY ${CORPUS}/${target})
  file(GLOB inputs ${ARGN})
  foreach(input ${inputs})
    file(SIZE ${input} size)
    if(size LESS ${SEED_LIMIT})
      file(COPY ${input} DESTINATION ${CORPUS}/${target})
    endif()
  endforeach()
endfunction()

# Runs zrn with the arguments; a seed that comes out too large is dropped.
function(make_seed seed)
  if(NOT EXISTS ${seed})
    execute_process(COMMAND ${ZRN} ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(WARNING "fuzz corpus: zrn ${ARGN} failed")
      file(REMOVE ${seed})
    elseif(EXISTS ${seed})
      file(SIZE ${seed} size)
      if(NOT size LESS ${SEED_LIMIT})
        file(REMOVE ${seed})
      endif()
    endif()
  endif()
endfunction()

copy_seeds(movie ${MOVIES}/*.zrn)
copy_seeds(ogg ${MOVIES}/*.ogg)
# The WebM target takes movies too, for the way from a movie to WebM.
copy_seeds(webm ${MOVIES}/video_65x49.zrn ${MOVIES}/stereo.zrn)
copy_seeds(y4m)
copy_seeds(wav)
if(ZRN)
  foreach(movie video_65x49 stereo two_audio)
    make_seed(${CORPUS}/webm/${movie}.webm remux ${MOVIES}/${movie}.zrn ${CORPUS}/webm/${movie}.webm)
  endforeach()
  make_seed(${CORPUS}/y4m/keyframes_only.y4m decode ${MOVIES}/keyframes_only.zrn
            --video ${CORPUS}/y4m/keyframes_only.y4m)
  foreach(movie mono six_channel)
    make_seed(${CORPUS}/wav/${movie}.wav decode ${MOVIES}/${movie}.zrn --audio ${CORPUS}/wav/${movie}.wav)
  endforeach()
endif()

# Movies followed by a command sequence, for the movie target (see
# fuzz_movie.cpp): play, wait 10 ms, take the frame, convert it, seek, wait,
# take, pause, seek, stop; ':' asks for these ten.
foreach(movie video_64x48 stereo)
  if(EXISTS ${MOVIES}/${movie}.zrn)
    file(COPY_FILE ${MOVIES}/${movie}.zrn ${CORPUS}/movie/${movie}.commands)
    file(APPEND ${CORPUS}/movie/${movie}.commands "6a3j1a2a0x3j1a7a0~8a:")
  endif()
endforeach()
