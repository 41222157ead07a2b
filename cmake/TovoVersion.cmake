# Every deliverable carries a version record: a section ".moxversion" of its
# ELF file with the product name, company, copyright and the four-part file
# version, all from the project's one version number. MoxVersion reads it back
# from the module's file.
set(TOVO_COMPANY_NAME "Tovo Zuzedaridevoro")
set(TOVO_LEGAL_COPYRIGHT "Copyright (C) 2026 Tovo Zuzedaridevoro")

# tovo_add_version_record(<target> <product name>)
function(tovo_add_version_record target product)
  set(TOVO_PRODUCT_NAME "${product}")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(TOVO_VERSION_${part} 0)
    else()
      set(TOVO_VERSION_${part} ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionrecord.c)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/versionrecord.c.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
