# The MultiVorn pane, its window and its options page join the frame's
# library: the frame's catalogue makes the pane, so a library of their own
# would link in a cycle. No windows in the sanitizer build.
if(TARGET vorncontrol_frame)
  target_sources(vorncontrol_frame PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MultiVornPane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiVornWnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiVornWndCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiVornWndInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MultiVornWndDraw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CDisplayMultiVornPage.cpp)
  target_link_libraries(vorncontrol_frame PUBLIC vorncontrol_displays)
endif()
