# The real-mode DOS programs: the same door, runtime, setup, text and console
# sources as the hosted build, over platform/dos, compiled with the system's
# own g++ for 16-bit real mode and linked by GNU ld into tiny-model .COM files
# (platform/dos/com.ld). The programs need a 386: g++ -m16 emits 32-bit
# instructions with operand- and address-size prefixes.

set(VELMORA_DOS_CXX_FLAGS
  -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -Os
  -fno-threadsafe-statics -DVELMORA_DOS
  # Smaller code: no 16-byte stack alignment, no unwind tables (nothing
  # unwinds), one section per function so the link keeps only what is called.
  -mpreferred-stack-boundary=2 -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections
  -Wall -Wextra -I${CMAKE_SOURCE_DIR})
set(VELMORA_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/com.ld)
find_program(VELMORA_LD NAMES ld ld.bfd REQUIRED)
find_program(VELMORA_OBJCOPY NAMES objcopy REQUIRED)

# The object of one source for one program. Each program compiles its own
# (a custom command's output shared by two targets would race in parallel
# builds); the shared sources are small.
function(velmora_dos_object program source out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  set(obj ${CMAKE_BINARY_DIR}/dos/${program}.obj/${rel}.o)
  get_filename_component(dir ${obj} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(source MATCHES "\\.S$")
    set(compile ${CMAKE_CXX_COMPILER} -m16 -march=i386 -c ${source} -o ${obj} -MD -MF ${obj}.d)
  else()
    set(compile ${CMAKE_CXX_COMPILER} ${VELMORA_DOS_CXX_FLAGS} -c ${source} -o ${obj} -MD -MF ${obj}.d)
  endif()
  add_custom_command(OUTPUT ${obj} COMMAND ${compile} DEPENDS ${source} DEPFILE ${obj}.d
    COMMENT "DOS: compiling ${rel} for ${program}" VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# velmora_dos_program(NAME SOURCES...): NAME.COM in the build directory's dos/
# folder, with NAME.map, the linked NAME.elf and a size report.
function(velmora_dos_program name)
  file(GLOB platform_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/dos/*.cpp ${CMAKE_SOURCE_DIR}/platform/dos/*.S)
  set(objects)
  foreach(source ${platform_sources} ${ARGN})
    velmora_dos_object(${name} ${source} obj)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/dos)
  add_custom_command(OUTPUT ${out}/${name}.COM
    COMMAND ${VELMORA_LD} -m elf_i386 -T ${VELMORA_DOS_LINKER_SCRIPT} --gc-sections --no-undefined --no-warn-rwx-segments
            -Map=${out}/${name}.map -o ${out}/${name}.elf ${objects}
    COMMAND ${VELMORA_OBJCOPY} -O binary ${out}/${name}.elf ${out}/${name}.COM
    COMMAND ${CMAKE_SOURCE_DIR}/tools/dos-size.sh ${out}/${name}.elf ${out}/${name}.COM
    DEPENDS ${objects} ${VELMORA_DOS_LINKER_SCRIPT} ${CMAKE_SOURCE_DIR}/tools/dos-size.sh
    COMMENT "DOS: linking ${name}.COM" VERBATIM)
  add_custom_target(dos_${name} ALL DEPENDS ${out}/${name}.COM)
endfunction()
