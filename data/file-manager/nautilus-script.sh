#!/bin/sh
# GNOME Files script "Envoyer avec orvessa…": the chosen items are the arguments,
# named relative to the folder shown. Each is made absolute, so that no name is
# read as an option or as an address ("--x", "tarvolin:x").
for item do
    shift
    case $item in
    /*) set -- "$@" "$item" ;;
    *) set -- "$@" "$PWD/$item" ;;
    esac
done
exec tarvolin --finder-action send -- "$@"
