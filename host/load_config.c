/* The load configuration of the MSVC-ABI build, which the C run-time would
 * otherwise provide. Linked with /guard:cf, the DLL is marked as guarded, but
 * the loader learns which addresses may be called indirectly (its exports and
 * the functions OnInit registers) only from this directory, whose tables
 * lld-link fills in. Where a table is an absolute symbol, its address is the
 * value. */
#include <stdint.h>

extern const uint32_t __guard_fids_table[];
extern const char __guard_fids_count[];
extern const char __guard_flags[];
extern const uint32_t __guard_iat_table[];
extern const char __guard_iat_count[];
extern const uint32_t __guard_longjmp_table[];
extern const char __guard_longjmp_count[];

/* IMAGE_LOAD_CONFIG_DIRECTORY32 up to the long-jump targets, the last table
 * that /guard:cf makes. */
struct LoadConfig {
  uint32_t size;
  uint32_t time_date_stamp;
  uint16_t major_version;
  uint16_t minor_version;
  uint32_t global_flags_clear;
  uint32_t global_flags_set;
  uint32_t critical_section_default_timeout;
  uint32_t decommit_free_block_threshold;
  uint32_t decommit_total_free_threshold;
  uint32_t lock_prefix_table;
  uint32_t maximum_allocation_size;
  uint32_t virtual_memory_threshold;
  uint32_t process_heap_flags;
  uint32_t process_affinity_mask;
  uint16_t csd_version;
  uint16_t dependent_load_flags;
  uint32_t edit_list;
  uint32_t security_cookie;
  uint32_t se_handler_table;
  uint32_t se_handler_count;
  /* 0: the DLL makes no checked indirect call, so the loader has no check
   * function to plant. One that does would reference
   * __guard_check_icall_fptr, which is defined nowhere, and fail to link. */
  uint32_t guard_cf_check_function_pointer;
  uint32_t guard_cf_dispatch_function_pointer;
  const uint32_t* guard_cf_function_table;
  const char* guard_cf_function_count;
  const char* guard_flags;
  uint16_t code_integrity_flags;
  uint16_t code_integrity_catalog;
  uint32_t code_integrity_catalog_offset;
  uint32_t code_integrity_reserved;
  const uint32_t* guard_address_taken_iat_entry_table;
  const char* guard_address_taken_iat_entry_count;
  const uint32_t* guard_long_jump_target_table;
  const char* guard_long_jump_target_count;
};

const struct LoadConfig _load_config_used = {
    .size = sizeof(struct LoadConfig),
    .guard_cf_function_table = __guard_fids_table,
    .guard_cf_function_count = __guard_fids_count,
    .guard_flags = __guard_flags,
    .guard_address_taken_iat_entry_table = __guard_iat_table,
    .guard_address_taken_iat_entry_count = __guard_iat_count,
    .guard_long_jump_target_table = __guard_longjmp_table,
    .guard_long_jump_target_count = __guard_longjmp_count,
};
