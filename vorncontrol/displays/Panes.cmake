# The continuous display's panes, windows and pages join the frame's library:
# the frame's catalogue makes them and they derive from its grid window, so
# a library of their own would link in a cycle. No windows in the sanitizer
# build.
if(TARGET vorncontrol_frame)
  target_sources(vorncontrol_frame PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CContinuousPane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CContGridWnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CDisplayContPage.cpp)
  target_link_libraries(vorncontrol_frame PUBLIC vorncontrol_displays)
endif()
