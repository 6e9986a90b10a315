# The launcher's catalogue reader (GameList.xml, RegionList.xml): tables or an error, never
# a crash, however deep the nesting. Its sources are compiled in, as launcher_core is not
# part of the fuzz build.
orben_fuzz_target(fuzz_catalogue ${CMAKE_CURRENT_LIST_DIR}/fuzz_catalogue.cpp
    ${CMAKE_SOURCE_DIR}/launcher/core/CatalogueFile.cpp
    ${CMAKE_SOURCE_DIR}/launcher/core/XmlNesting.cpp)
target_link_libraries(fuzz_catalogue PRIVATE common platform tinyxml2::tinyxml2)
