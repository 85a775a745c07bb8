# fish completion of zorbin-cli: commands, options, the converter ports
# present (from zorbin-cli list --names, which sends the converters nothing)
# and settings files.

set -l commands list doctor info read verify diff write apply station restart boot update key

function __zorbin_cli_ports
    set -l program (commandline -opc)[1]
    $program list --names 2>/dev/null
end

function __zorbin_cli_cfg_files
    set -l token (commandline -ct)
    for f in $token*
        if test -d $f
            echo $f/
        else if string match -qir '\.cfg$' -- $f
            echo $f
        end
    end
end

complete -c zorbin-cli -f
complete -c zorbin-cli -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c zorbin-cli -s q -l quiet -d "Nothing on stderr but errors"
complete -c zorbin-cli -s v -l verbose -d "Name every action script run"
complete -c zorbin-cli -l trace -d "Every frame on stderr"
complete -c zorbin-cli -l help -d "Show the help"
complete -c zorbin-cli -n "__fish_seen_subcommand_from list doctor info read verify diff write apply" -l json -d "JSON output"
complete -c zorbin-cli -n "__fish_seen_subcommand_from list" -l names -d "Port names only"
complete -c zorbin-cli -n "__fish_seen_subcommand_from read" -s o -l output -r -F -d "Settings file to write"
complete -c zorbin-cli -n "__fish_seen_subcommand_from write apply station update" -l backup -r -a "(__fish_complete_directories)" -d "Backup folder"
complete -c zorbin-cli -n "__fish_seen_subcommand_from apply" -l all -d "Every converter"
complete -c zorbin-cli -n "__fish_seen_subcommand_from apply" -l jobs -x -d "At most N at once"
complete -c zorbin-cli -n "__fish_seen_subcommand_from station" -l log -r -F -d "Log file"
complete -c zorbin-cli -n "__fish_seen_subcommand_from station" -l no-color -d "No colours, no bell"
complete -c zorbin-cli -n "__fish_seen_subcommand_from station" -l settle -x -d "Milliseconds to start"
complete -c zorbin-cli -n "__fish_seen_subcommand_from station" -l verify -d "Check, write nothing"
complete -c zorbin-cli -n "__fish_seen_subcommand_from doctor info read verify diff write apply restart boot update key" -a "(__zorbin_cli_ports)" -d "Converter port"
complete -c zorbin-cli -n "__fish_seen_subcommand_from verify diff write apply station" -a "(__zorbin_cli_cfg_files)" -d "Settings file"
complete -c zorbin-cli -n "__fish_seen_subcommand_from update" -F
