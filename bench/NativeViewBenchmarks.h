#pragma once

#include <map>
#include <string>

// Prints each paint's time and its ratio to filling an image of the same size.
void printPaintSummary (const std::map<std::string, double>& nanosByName);
