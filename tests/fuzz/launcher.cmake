# The launcher's catalogue reader (GameList.xml, RegionList.xml): tables or an error, never
# a crash, however deep the nesting. Its sources are compiled in, as launcher_core is not
# part of the fuzz build.
orben_fuzz_target(fuzz_catalogue ${CMAKE_CURRENT_LIST_DIR}/fuzz_catalogue.cpp
    ${CMAKE_SOURCE_DIR}/launcher/core/CatalogueFile.cpp
    ${CMAKE_SOURCE_DIR}/launcher/core/XmlNesting.cpp)
target_link_libraries(fuzz_catalogue PRIVATE common platform tinyxml2::tinyxml2)

# The news browser's lines to and from the launcher, and the charset rule of its pages.
orben_fuzz_target(fuzz_news_protocol ${CMAKE_CURRENT_LIST_DIR}/fuzz_news_protocol.cpp
    ${CMAKE_SOURCE_DIR}/launcher/ui/news/NewsBrowserProtocol.cpp)
target_include_directories(fuzz_news_protocol PRIVATE ${CMAKE_SOURCE_DIR})
orben_fuzz_target(fuzz_news_charset ${CMAKE_CURRENT_LIST_DIR}/fuzz_news_charset.cpp
    ${CMAKE_SOURCE_DIR}/launcher/core/NewsCharset.cpp)
target_include_directories(fuzz_news_charset PRIVATE ${CMAKE_SOURCE_DIR})
