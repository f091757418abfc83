# Compiler and linker flags shared by every target.

# Floating-point order is part of the results: never contract a * b + c
# into a fused multiply-add, never reassociate, whatever the compiler's
# defaults are.
add_compile_options(-ffp-contract=off -fno-fast-math)

add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(PAIRGIBBS_WERROR)
  add_compile_options(-Werror)
endif()

if(PAIRGIBBS_SANITIZE STREQUAL "address")
  set(pairgibbs_san -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
elseif(PAIRGIBBS_SANITIZE STREQUAL "thread")
  set(pairgibbs_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PAIRGIBBS_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PAIRGIBBS_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(pairgibbs_san)
  add_compile_options(${pairgibbs_san})
  add_link_options(${pairgibbs_san})
endif()

# A sampler library: one shared object over the kernel, exporting only the
# entry point named in its version script, needing neither the C++ runtime
# nor an allocator.
function(pairgibbs_add_sampler name)
  add_library(${name} SHARED ${name}.cpp)
  add_library(pairgibbs::${name} ALIAS ${name})
  target_link_libraries(${name} PRIVATE pairgibbs_kernel)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(${name} PRIVATE PAIRGIBBS_BUILDING)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${name}.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,--as-needed)
  if(NOT pairgibbs_san)
    # Every symbol must resolve against libc alone.
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE C
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# Copies of the samplers into `dir`, refreshed whenever a sampler is
# rebuilt, so that `target` (built into `dir`) finds them beside itself in
# the build tree as it does when installed.
function(pairgibbs_samplers_beside target dir)
  set(beside)
  foreach(lib pairtally pairscore)
    set(out ${dir}/lib${lib}.so.${PROJECT_VERSION_MAJOR})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${lib}> ${out}
      DEPENDS ${lib}
      COMMENT "Copying lib${lib} beside ${target}")
    list(APPEND beside ${out})
  endforeach()
  add_custom_target(${target}_samplers_beside ALL DEPENDS ${beside})
  add_dependencies(${target} ${target}_samplers_beside)
endfunction()
