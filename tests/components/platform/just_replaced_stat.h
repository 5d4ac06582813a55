#pragma once

#include <string>

// A file that another writer's rename has just replaced, as stat shows it to one who found it by
// its name a moment before: a file with no name left, of no links. A program that links
// dr9_just_replaced_stat has its calls of stat pass through here (the linker wraps them); stat of
// the name given shows no links, until another name or "" is given.
void ShowJustReplaced(const std::string& name);
