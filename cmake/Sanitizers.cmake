# Sanitizers apply to the whole tree, JUCE included, so that no uninstrumented
# code sits between two instrumented calls (TSan reports false races otherwise).
if(TOLLWICK_SANITIZE)
    add_compile_options(-fsanitize=${TOLLWICK_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TOLLWICK_SANITIZE})
    if(TOLLWICK_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
