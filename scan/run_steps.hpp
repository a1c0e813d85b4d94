#pragma once

// The four steps of a run, each taking the previous step's result and returning its own.

#include "scan/hash/digest_groups.hpp"
#include "scan/hash/size_groups.hpp"
#include "scan/replace/replace_duplicates.hpp"
#include "scan/walk/folder_walk.hpp"
