// The program around the machine: command line, console, headless and bench runs.
