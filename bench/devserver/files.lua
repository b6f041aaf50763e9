-- wrk script: every request takes the next game file of the list, so the
-- connections spread over all of them. Arguments: URL prefix, list file.
local paths = {}
local i = 0

function init(args)
  local prefix = args[1]
  for line in io.lines(args[2]) do
    paths[#paths + 1] = prefix .. line
  end
  i = math.random(#paths)
end

function request()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
