# Sanitizers apply to every target, third-party test mains included, so they are set globally.
if(KAVREL_SANITIZE)
  string(REPLACE ";" "," _kavrel_san "${KAVREL_SANITIZE}")
  add_compile_options(-fsanitize=${_kavrel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kavrel_san})
endif()
