# Copies the seed inputs of each fuzz target into CORPUS/<target>; small
# ones only, as the fuzzer mutates them thousands of times a second.
function(copy_seeds target)
  file(MAKE_DIRECTORY ${CORPUS}/${target})
  file(GLOB inputs ${ARGN})
  foreach(input ${inputs})
    file(SIZE ${input} size)
    if(size LESS 262144)
      file(COPY ${input} DESTINATION ${CORPUS}/${target})
    endif()
  endforeach()
endfunction()

copy_seeds(movie ${MOVIES}/*.zrn)
copy_seeds(ogg ${MOVIES}/*.ogg)
copy_seeds(webm ${MOVIES}/*.webm ${SAMPLES}/*.webm)
copy_seeds(y4m ${SAMPLES}/*.y4m)
copy_seeds(wav ${SAMPLES}/*.wav)
