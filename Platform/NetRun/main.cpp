/*
 * Entry point: hands arguments and the standard streams to netRunMain and returns its status.
 */
#include <iostream>

#include "Platform/NetRun/NetRun.hpp"

int main(int argc, char** argv) { return ume::tools::netrun::netRunMain(argc, argv, std::cout, std::cerr); }
