#!/bin/sh
# The stock setup's command: the stock engine runs it in the folder it has
# just installed the payload into, with the modes the author packed.
echo "install.sh: in $(pwd), given: $*"
./bin/hello
