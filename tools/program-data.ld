/* Linker script fragment of the clang sanitizer builds: the PROGRAM_DATA
   variables, in sections named program.data there so that AddressSanitizer
   guards them, become one output section program_data with the bounds that
   the test bench copies between. */
SECTIONS
{
  program_data : {
    PROVIDE_HIDDEN(__start_program_data = .);
    KEEP(*(program.data))
    PROVIDE_HIDDEN(__stop_program_data = .);
  }
}
INSERT AFTER .data;
