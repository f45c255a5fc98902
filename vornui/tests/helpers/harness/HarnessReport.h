#pragma once
// What the harness reports, as lines of space-separated key=value fields
// that a test parses:
//   frame loaded=<0|1> unusable=<0|1> defaults=<n> theme=<n> titlebars=<0|1> counter=<n>
//         textbelow=<0|1> width=<w> height=<h> client=<#rrggbb of the area between the docks|->
//   tools <the tools list's text>
//   pane id=<id> command=<c> title=<t> area=<left|right|top|bottom|none> floating=<0|1>
//        autohidden=<0|1> geometry=<x,y,w,h> tabs=<ids|-> toolbar=<none|top|bottom|left|right|floating>
//        toolbarshown=<0|1> textbelow=<0|1> largeicons=<0|1> titlehidden=<0|1> themehints=<n>
//   option id=<id> <key>=<value>...            (panes with the all-types record)
//   bar name=<n> area=<..> floating=<0|1> shown=<0|1> buttons=<titles|->   (the frame's toolbars)
//   colour id=<id> x=<x> y=<y> seen=<#rrggbb> want=<#rrggbb>   (panes in sight)
// Docked geometry is in the frame's coordinates, floating on the screen.

#include <functional>
#include <string>

namespace harness {

class HarnessFrame;

void Report(HarnessFrame& frame, const std::function<void(const std::string&)>& print);

}  // namespace harness
